// UTF-8 through a single-byte code page's table (codepage_table.h), within one buffer.
#pragma once

#include <cstddef>

#include "platform/linux/text/codepage_table.h"

// Converts UTF-8 text within one buffer: reads from data[*read] up to data[end] and writes the
// code page's bytes from data[*written] on, never past what it has read (no character's byte is
// longer than its UTF-8). Stops at `end`, at `limit` bytes written, or before the first sequence
// the table cannot decide (malformed UTF-8, a character outside the Basic Multilingual Plane, one
// iconv turns into more than one byte), leaving it to iconv. True when a character became "?".
bool ConvertThroughTable(CodePageTable* table, char* data, std::size_t* read, std::size_t end,
                         std::size_t* written, std::size_t limit);
