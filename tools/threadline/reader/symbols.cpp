/*
 * Functions by address from an ELF file's symbol table (.symtab, which
 * has the static functions too) or, stripped, its dynamic one.  The
 * file is the traced program's or a library's, named by the recorder:
 * only a regular ELF file is read, and only as far as its tables.
 */
#include "reader/symbols.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

/*
 * C++ names as written, without their parameters: "lists::sort", not
 * "_ZN5lists4sortEPv" or "lists::sort(void*)".
 */
std::string demangled(const char *name)
{
	int status = 0;
	// A name that is not a mangled one, such as "main" from C, fails here and is kept as it is.
	char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
	std::string text = status == 0 && readable != nullptr ? readable : name;
	// The buffer comes from malloc and the text is already copied; when demangling failed this
	// frees null, which does nothing.
	free(readable);
	if (text.empty() || text.back() != ')')
		return text;
	int depth = 0;
	// Goes back from the last ")" to the "(" that matches it, so parentheses within the parameters
	// do not stop it early: "f(void (*)(int))" is cut to "f".
	for (size_t i = text.size(); i-- > 0;) {
		depth += text[i] == ')' ? 1 : text[i] == '(' ? -1 : 0;
		if (depth == 0)
			return i > 0 ? text.substr(0, i) : text;
	}
	return text;
}

/* Where the recorder's offsets start: the file's first loaded page. */
uint64_t load_base(Elf *elf)
{
	GElf_Ehdr header;
	size_t count = 0;
	uint64_t lowest = UINT64_MAX;

	if (gelf_getehdr(elf, &header) == nullptr || elf_getphdrnum(elf, &count) != 0)
		return 0;
	for (size_t i = 0; i < count; i++) {
		GElf_Phdr segment;
		// Rounded down to a page of 4096 bytes, as segments are mapped by whole pages: 0x401040
		// gives 0x401000.
		if (gelf_getphdr(elf, (int)i, &segment) != nullptr && segment.p_type == PT_LOAD)
			lowest = std::min(lowest, segment.p_vaddr & ~(uint64_t)4095);
	}
	// With no loadable segment, addresses are taken as offsets unchanged.
	return lowest == UINT64_MAX ? 0 : lowest;
}

void read_table(Elf *elf, Elf_Scn *section, const GElf_Shdr &header, uint64_t base,
    std::vector<SymbolTables::Function> &functions)
{
	Elf_Data *data = elf_getdata(section, nullptr);
	if (data == nullptr || header.sh_entsize == 0)
		return;
	size_t count = header.sh_size / header.sh_entsize;
	for (size_t i = 0; i < count; i++) {
		GElf_Sym symbol;
		// Undefined symbols have no code in this file, and an address below base would wrap around
		// in the subtraction that follows.
		if (gelf_getsym(data, (int)i, &symbol) == nullptr ||
		    GELF_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value < base ||
		    symbol.st_shndx == SHN_UNDEF)
			continue;
		const char *name = elf_strptr(elf, header.sh_link, symbol.st_name);
		if (name == nullptr || *name == '\0')
			continue;
		uint64_t begin = symbol.st_value - base;
		// A symbol of size 0 is given one byte, so that at least its first address is found.
		functions.push_back({begin, begin + std::max<uint64_t>(symbol.st_size, 1),
		    demangled(name)});
	}
}

std::vector<SymbolTables::Function> functions_of(const std::string &path)
{
	std::vector<SymbolTables::Function> functions;
	// O_NONBLOCK keeps open from waiting for a writer if path is a FIFO; the fstat check then
	// turns it away.
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	struct stat status;

	if (fd < 0)
		return functions;
	if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || elf_version(EV_CURRENT) == EV_NONE) {
		close(fd);
		return functions;
	}
	Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
	if (elf != nullptr && elf_kind(elf) == ELF_K_ELF) {
		uint64_t base = load_base(elf);
		// The dynamic table is read only if the full one gave no function, so functions in both
		// are not listed twice.
		for (Elf64_Word wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
			for (Elf_Scn *section = elf_nextscn(elf, nullptr); section != nullptr;
			    section = elf_nextscn(elf, section)) {
				GElf_Shdr header;
				if (gelf_getshdr(section, &header) != nullptr && header.sh_type == wanted)
					read_table(elf, section, header, base, functions);
			}
			if (!functions.empty())
				break;
		}
	}
	elf_end(elf);
	close(fd);
	// function_at searches by halves and needs the functions in order of address.
	std::sort(functions.begin(), functions.end(),
	    [](const SymbolTables::Function &a, const SymbolTables::Function &b) {
		    return a.begin < b.begin;
	    });
	return functions;
}

} /* namespace */

std::string SymbolTables::function_at(const std::string &path, uint64_t offset)
{
	auto found = files.find(path);
	// An empty result is kept too, so a file that could not be read is not opened again at each
	// call.
	if (found == files.end())
		found = files.emplace(path, functions_of(path)).first;
	const std::vector<Function> &functions = found->second;
	// Finds the first function that begins past offset; the one before it is the only candidate.
	// With functions at 0x100-0x120 and 0x140-0x150, offset 0x110 gives the first, while 0x130
	// also steps back to the first but lies past its end and gives "".
	auto after = std::upper_bound(functions.begin(), functions.end(), offset,
	    [](uint64_t at, const Function &function) { return at < function.begin; });
	if (after == functions.begin())
		return "";
	--after;
	return offset < after->end ? after->name : "";
}
