/*
 * The dynamic section and the symbol tables of a program, through
 * elfutils' libelf.
 */
#include "reader/program_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Finds which libraries an ELF file needs and where its ThreadSanitizer runtime comes from.
// read_program_file walks the sections once: the dynamic section fills program.needed, and the
// symbol tables answer whether __tsan_init is defined in the file. The verdict waits until the
// walk is over, because sections can come in any order and a needed runtime library takes
// precedence over a definition inside. Library names are matched by prefix, so "libtsan.so.2"
// counts whatever its version suffix.
bool is_tsan_runtime(const std::string &name)
{
	return name.rfind("libtsan.so", 0) == 0 || name.rfind("libclang_rt.tsan", 0) == 0;
}

void read_dynamic(Elf *elf, Elf_Scn *section, const GElf_Shdr &header, ProgramFile &program)
{
	Elf_Data *data = elf_getdata(section, nullptr);
	if (!data || header.sh_entsize == 0)
		return;
	size_t count = header.sh_size / header.sh_entsize;
	for (size_t i = 0; i < count; i++) {
		GElf_Dyn entry;
		// DT_NULL ends the list even when the section has room for more entries.
		if (!gelf_getdyn(data, (int)i, &entry) || entry.d_tag == DT_NULL)
			break;
		if (entry.d_tag != DT_NEEDED)
			continue;
		// d_val is an offset into the string table that sh_link names, not a pointer.
		const char *name = elf_strptr(elf, header.sh_link, entry.d_un.d_val);
		if (name)
			program.needed.push_back(name);
	}
}

/* Whether a symbol table defines __tsan_init. */
bool defines_tsan_init(Elf *elf, Elf_Scn *section, const GElf_Shdr &header)
{
	Elf_Data *data = elf_getdata(section, nullptr);
	if (!data || header.sh_entsize == 0)
		return false;
	size_t count = header.sh_size / header.sh_entsize;
	for (size_t i = 0; i < count; i++) {
		GElf_Sym symbol;
		// An undefined entry is only a reference to a symbol that another file supplies, so it
		// does not show that the runtime is inside.
		if (!gelf_getsym(data, (int)i, &symbol) || symbol.st_shndx == SHN_UNDEF)
			continue;
		const char *name = elf_strptr(elf, header.sh_link, symbol.st_name);
		if (name && strcmp(name, "__tsan_init") == 0)
			return true;
	}
	return false;
}

}

bool read_program_file(const std::string &path, ProgramFile &program, std::string &error)
{
	program = ProgramFile();
	// libelf refuses elf_begin until the version has been set.
	elf_version(EV_CURRENT);
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		error = strerror(errno);
		return false;
	}
	Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
	if (!elf || elf_kind(elf) != ELF_K_ELF) {
		error = "not an ELF file";
		if (elf)
			elf_end(elf);
		close(fd);
		return false;
	}
	bool runtime_inside = false;
	Elf_Scn *section = nullptr;
	while ((section = elf_nextscn(elf, section)) != nullptr) {
		GElf_Shdr header;
		if (!gelf_getshdr(section, &header))
			continue;
		if (header.sh_type == SHT_DYNAMIC)
			read_dynamic(elf, section, header, program);
		else if (header.sh_type == SHT_SYMTAB || header.sh_type == SHT_DYNSYM)
			runtime_inside = runtime_inside || defines_tsan_init(elf, section, header);
	}
	// Nothing kept points into the file by now: the needed names were copied into strings.
	elf_end(elf);
	close(fd);
	for (const std::string &name : program.needed)
		if (is_tsan_runtime(name)) {
			program.instrumentation = SHARED_RUNTIME;
			program.runtime = name;
			return true;
		}
	if (runtime_inside)
		program.instrumentation = RUNTIME_LINKED_IN;
	return true;
}
