/*
 * Compares an errno value with four codes; any other gives false.
 */
#include "platform/linux/store/store_failure.h"

#include <cerrno>

bool IsResourceFailure(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO;
}
