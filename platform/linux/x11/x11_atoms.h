// Interning the atoms a piece of the X11 backend uses, each into a field named for it.
#pragma once

#include <xcb/xcb.h>

#include <initializer_list>

#include "platform/linux/x11/x11_wait.h"

// One atom to intern: its name, and the field that receives it.
struct AtomName {
  const char* name;
  xcb_atom_t* atom;
};

// Interns every atom listed, all requests sent before any reply is awaited, and fills each field
// (XCB_ATOM_NONE for one that could not be had). False when any of them could not be had.
bool InternAtoms(xcb_connection_t* connection, std::initializer_list<AtomName> atoms,
                 Deadline deadline);
