#include "app/dispatch.h"

#include <string_view>

#include "app/invocation.h"
#include "exchange/capture.h"
#include "exchange/restore.h"
#include "platform/ascii_case.h"
#include "platform/services.h"

bool TailStartsWithVerb(const char* verb) {
  return EqualIgnoringAsciiCase(std::string_view(CommandTail).substr(0, 3), verb);
}

void RunTavclip() {
  CommandTail = ExtractCommandTail(GetCommandLineA());
  EnvironmentBlock = GetEnvironmentStringsA();
  // The store is located before the verb is looked at, whatever the verb turns out to be.
  ResolveStoreDirectory();
  if (TailStartsWithVerb("GET")) {
    CaptureToStore();
  } else if (TailStartsWithVerb("SET")) {
    RestoreFromStore();
  }
  ExitProcess(0);
}
