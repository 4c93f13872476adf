#include "platform/linux/x11/x11_atoms.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

bool InternAtoms(xcb_connection_t* connection, std::initializer_list<AtomName> atoms,
                 Deadline deadline) {
  // Every request goes out before the first reply is awaited: one round trip for all of them.
  std::vector<xcb_intern_atom_cookie_t> cookies;
  cookies.reserve(atoms.size());
  for (const AtomName& atom : atoms) {
    cookies.push_back(xcb_intern_atom(
        connection, 0, static_cast<std::uint16_t>(std::strlen(atom.name)), atom.name));
  }
  bool complete = true;
  std::size_t i = 0;
  for (const AtomName& atom : atoms) {
    auto* reply = static_cast<xcb_intern_atom_reply_t*>(
        WaitForReply(connection, cookies[i++].sequence, deadline));
    *atom.atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    if (*atom.atom == XCB_ATOM_NONE) complete = false;
    std::free(reply);
  }
  return complete;
}
