// Text lines of klono-dump: one module's records, or two modules side by side.
#pragma once

#include <cstdint>
#include <string>

namespace klono {

// Header and row of the table of one module's records: the record number
// (from 1), the offset in decimal, then bytes 0 to 20 and byte 25 in hex.
std::string DumpHeader();
std::string DumpRow(std::uint64_t number, const unsigned char* record);

// Header and row of the comparison of two modules. A record missing from one
// side is shown as "-". The row ends with "offset" where only the offsets
// differ, "bytes" where other bytes differ too, and nothing where the records
// are the same.
std::string CompareHeader();
std::string CompareRow(std::uint64_t number, const unsigned char* a, const unsigned char* b);

}  // namespace klono
