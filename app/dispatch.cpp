#include "app/dispatch.h"

#include <string>

#include "app/invocation.h"
#include "exchange/capture.h"
#include "exchange/restore.h"
#include "platform/services.h"

bool TailStartsWithVerb(const char* verb) {
  std::string head = CommandTail.substr(0, 3);
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return head == verb;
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
