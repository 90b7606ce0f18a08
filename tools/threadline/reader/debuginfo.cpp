/*
 * The debugging information of a traced program, through libdwfl: a
 * code address's line from the line tables, a data address's variable
 * from the symbol table, and the member or element within it from the
 * variable's type.
 */
#include "reader/debuginfo.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <cstring>

struct DebugInfo {
	Dwfl *dwfl;
};

namespace {

const Dwfl_Callbacks callbacks = {
	dwfl_linux_proc_find_elf,
	dwfl_standard_find_debuginfo,
	nullptr,
	nullptr,
};

/* The type behind typedefs and qualifiers, or false. */
bool plain_type(Dwarf_Die *die, Dwarf_Die *type)
{
	Dwarf_Attribute attribute;
	if (!dwarf_attr_integrate(die, DW_AT_type, &attribute) ||
	    !dwarf_formref_die(&attribute, type))
		return false;
	for (int depth = 0; depth < 16; depth++) {
		int tag = dwarf_tag(type);
		if (tag != DW_TAG_typedef && tag != DW_TAG_const_type &&
		    tag != DW_TAG_volatile_type && tag != DW_TAG_atomic_type &&
		    tag != DW_TAG_restrict_type)
			return true;
		Dwarf_Die next;
		if (!dwarf_attr_integrate(type, DW_AT_type, &attribute) ||
		    !dwarf_formref_die(&attribute, &next))
			return false;
		*type = next;
	}
	return false;
}

/* The member of a structure that holds byte offset; false if none. */
bool member_at(Dwarf_Die *structure, uint64_t offset, Dwarf_Die *member,
    uint64_t *member_offset)
{
	Dwarf_Die child;
	if (dwarf_child(structure, &child) != 0)
		return false;
	do {
		if (dwarf_tag(&child) != DW_TAG_member)
			continue;
		Dwarf_Attribute attribute;
		Dwarf_Word start = 0;
		if (dwarf_attr_integrate(&child, DW_AT_data_member_location, &attribute))
			dwarf_formudata(&attribute, &start);
		Dwarf_Die type;
		Dwarf_Word size = 0;
		if (!plain_type(&child, &type) || dwarf_aggregate_size(&type, &size) != 0)
			continue;
		if (offset >= start && offset < start + size) {
			*member = child;
			*member_offset = start;
			return true;
		}
	} while (dwarf_siblingof(&child, &child) == 0);
	return false;
}

/* Appends ".field" and "[index]" down to the innermost part that holds offset. */
void name_within(Dwarf_Die *variable, uint64_t offset, std::string &name)
{
	Dwarf_Die holder = *variable;
	for (int depth = 0; depth < 8; depth++) {
		Dwarf_Die type;
		if (!plain_type(&holder, &type))
			return;
		int tag = dwarf_tag(&type);
		if (tag == DW_TAG_structure_type || tag == DW_TAG_union_type) {
			Dwarf_Die member;
			uint64_t start;
			if (!member_at(&type, offset, &member, &start) || !dwarf_diename(&member))
				return;
			name += ".";
			name += dwarf_diename(&member);
			offset -= start;
			holder = member;
		} else if (tag == DW_TAG_array_type) {
			Dwarf_Die element;
			Dwarf_Word size = 0;
			if (!plain_type(&type, &element) ||
			    dwarf_aggregate_size(&element, &size) != 0 || size == 0)
				return;
			name += "[" + std::to_string(offset / size) + "]";
			offset %= size;
			/* An element has no DIE of its own: go on from its type. */
			if (dwarf_tag(&element) != DW_TAG_structure_type)
				return;
			Dwarf_Die member;
			uint64_t start;
			if (!member_at(&element, offset, &member, &start) || !dwarf_diename(&member))
				return;
			name += ".";
			name += dwarf_diename(&member);
			offset -= start;
			holder = member;
		} else {
			return;
		}
	}
}

/* The DIE of the global variable called name in module, or false. */
bool find_variable(Dwfl_Module *module, const char *name, Dwarf_Die *found)
{
	Dwarf_Addr bias;
	Dwarf_Die *unit = nullptr;
	while ((unit = dwfl_module_nextcu(module, unit, &bias)) != nullptr) {
		Dwarf_Die child;
		if (dwarf_child(unit, &child) != 0)
			continue;
		do {
			if (dwarf_tag(&child) != DW_TAG_variable || dwarf_hasattr(&child, DW_AT_declaration))
				continue;
			const char *child_name = dwarf_diename(&child);
			if (child_name && strcmp(child_name, name) == 0) {
				*found = child;
				return true;
			}
		} while (dwarf_siblingof(&child, &child) == 0);
	}
	return false;
}

/*
 * The line of code when the module has no address ranges table (clang
 * writes none): the unit whose ranges hold it, and its line table.
 */
const char *line_without_ranges(Dwfl_Module *module, uint64_t code, int &number)
{
	Dwarf_Addr bias;
	Dwarf_Die *unit = nullptr;
	while ((unit = dwfl_module_nextcu(module, unit, &bias)) != nullptr) {
		if (dwarf_haspc(unit, code - bias) <= 0)
			continue;
		Dwarf_Line *line = dwarf_getsrc_die(unit, code - bias);
		if (!line || dwarf_lineno(line, &number) != 0)
			return nullptr;
		return dwarf_linesrc(line, nullptr, nullptr);
	}
	return nullptr;
}

}

DebugInfo *debug_info_open(pid_t pid, std::string &error)
{
	Dwfl *dwfl = dwfl_begin(&callbacks);
	if (!dwfl) {
		error = dwfl_errmsg(-1);
		return nullptr;
	}
	if (dwfl_linux_proc_report(dwfl, pid) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
		error = dwfl_errmsg(-1);
		dwfl_end(dwfl);
		return nullptr;
	}
	return new DebugInfo{dwfl};
}

void debug_info_close(DebugInfo *info)
{
	if (!info)
		return;
	dwfl_end(info->dwfl);
	delete info;
}

std::string debug_info_line(DebugInfo *info, uint64_t code)
{
	if (!info)
		return "";
	Dwfl_Module *module = dwfl_addrmodule(info->dwfl, code);
	Dwfl_Line *line = module ? dwfl_module_getsrc(module, code) : nullptr;
	int number = 0;
	const char *file = line ? dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr) : nullptr;
	if (!file && module)
		file = line_without_ranges(module, code, number);
	if (!file || number <= 0)
		return "";
	const char *slash = strrchr(file, '/');
	return std::string(slash ? slash + 1 : file) + ":" + std::to_string(number);
}

std::string debug_info_variable(DebugInfo *info, uint64_t data)
{
	if (!info)
		return "";
	Dwfl_Module *module = dwfl_addrmodule(info->dwfl, data);
	if (!module)
		return "";
	GElf_Off offset = 0;
	GElf_Sym symbol;
	const char *name = dwfl_module_addrinfo(module, data, &offset, &symbol,
	    nullptr, nullptr, nullptr);
	if (!name || GELF_ST_TYPE(symbol.st_info) != STT_OBJECT)
		return "";
	std::string described = name;
	Dwarf_Die variable;
	if (find_variable(module, name, &variable))
		name_within(&variable, offset, described);
	return described;
}
