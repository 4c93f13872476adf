/*
 * Hands the whole run to RunTavclip, which ends the process itself.
 */
#include "app/dispatch.h"

int main() {
  RunTavclip();
  return 0;
}
