#pragma once

#include <string>

// Makes one clean line of a text: removes every byte 0-31, 127 and 255 (tabs and line breaks
// included; the bytes on both sides close up), then removes leading and trailing spaces (0x20
// only). Bytes 128-254 stay as they are. Linear in the length of the text; cleans in place.
void CleanText(std::string& text);
