#ifndef SYMBOLS_H
#define SYMBOLS_H

/*
 * The name of a function from an ELF file's symbol tables (libelf): a
 * thread's start routine, which the recorder gives as its file and its
 * offset from where the file was loaded.
 */
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SymbolTables {
	/* Per file: its functions as (start, end, name), by start; empty if unreadable. */
	struct Function {
		uint64_t begin, end;
		std::string name;
	};
	std::map<std::string, std::vector<Function>> files;

	/* The function at offset of the file at path, demangled; "" if none is known. */
	std::string function_at(const std::string &path, uint64_t offset);
};

#endif
