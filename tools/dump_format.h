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

// What a comparison found, row by row.
struct ComparisonSummary {
  std::uint64_t compared = 0;   // rows: the records of the longer module
  std::uint64_t differing = 0;  // rows that are not the same
  bool offsets_alone = true;    // every row on both sides, other bytes the same
  bool one_difference = true;   // every offset moved by the same amount
  std::int64_t difference = 0;  // that amount, from the first row
};
void AddToSummary(ComparisonSummary& summary, const unsigned char* a, const unsigned char* b);

// The line after the table: how many records, how many differ, and whether
// every offset moved by the same amount.
std::string SummaryLine(const ComparisonSummary& summary);

// The line of a copy named copy found to be its module moved by step, over
// records records.
std::string ShiftSummary(std::int32_t step, std::uint64_t records, const std::string& copy);

// For record number of a module (a) and of a copy named copy (b), either of
// them nullptr where that file has no such record: "" when b is a moved by
// step, otherwise what is wrong, naming the copy and the record.
std::string ShiftVerdict(std::int32_t step, std::uint64_t number, const unsigned char* a,
                         const unsigned char* b, const std::string& copy);

}  // namespace klono
