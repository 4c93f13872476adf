#pragma once

// One whole run: takes the raw command line and the environment from the platform, resolves the
// store directory, runs the handler the verb names (if any) and ends the process with code 0.
void RunTavclip();

// True when the first three characters of the tail, ASCII letters folded to upper case, are
// exactly `verb`.
bool TailStartsWithVerb(const char* verb);
