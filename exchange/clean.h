#pragma once

#include <cstddef>
#include <string>

// Makes one clean line of a text: removes every byte 0-31, 127 and 255 (tabs and line breaks
// included; the bytes on both sides close up), then removes leading and trailing spaces (0x20
// only). Bytes 128-254 stay as they are. Linear in the length of the text; cleans in place.
void CleanText(std::string& text);

// Writes into `line` what CleanText followed by keeping the first `limit` characters gives for
// the text at `text`: its bytes up to the first NUL, never more than `size` of them. `line` has
// room for `limit` characters and a NUL, and gets the NUL. Returns the line's length.
//
// Reads the text only as far as the line needs: it stops at the first kept byte other than a
// space past `limit` kept characters, since whatever follows can neither add to the line nor
// trim it. The text is never written.
std::size_t CleanLeadingLine(const char* text, std::size_t size, std::size_t limit, char* line);
