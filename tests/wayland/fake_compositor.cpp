// A stand-in for a compositor that stalls, for the stuck rows: either one that has stopped while
// clients kept connecting, or one that speaks just enough of the wire protocol to be taken for a
// compositor with data-control, and at a chosen point sends a whole event's header and never its
// body. The socket stays open after the cut, so a client sees no error: only a message that never
// ends.
//
//   fake_compositor full PATH   listens at PATH with its queue of pending connections full (a
//                               backlog of 0 lets one connection wait; its own takes that place),
//                               and never accepts: a client's connect waits for room
//   fake_compositor CUT PATH    offers wl_seat and zwlr_data_control_manager_v1 (version 2), and
//                               a selection of its own, a text offered as
//                               text/plain;charset=utf-8. CUT names where every connection that
//                               gets there is cut:
//       global          the first registry global
//       connect-done    the done of the connection's first sync, after whole globals
//       data-offer      a data device's first event, data_offer
//       offer           the offer's type, offer(mime), after a whole data_offer
//       selection       the selection event, after a whole data_offer and its type
//       set-done        the done of the first sync after a set_selection
//       none            nowhere: every request is answered
//
// Messages are the wire protocol's: an 8-byte header (the object's id, then size << 16 | opcode) in
// the machine's byte order, then 32-bit words; descriptors travel beside them.
//
// Prints "ready" once it listens, then a line as each thing happens: "accepted", "cut CUT",
// "set_selection", "closed" (the client closed its connection). Runs until it is killed.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <vector>

namespace {

constexpr const char* CutNames[] = {"none",  "global",    "connect-done", "data-offer",
                                    "offer", "selection", "set-done"};
enum class Cut { None, Global, ConnectDone, DataOffer, Offer, Selection, SetDone };

constexpr const char* SelectionText = "from the fake compositor";
constexpr const char* SelectionType = "text/plain;charset=utf-8";

// The globals, by the names the registry gives them.
constexpr std::uint32_t SeatName = 1;
constexpr std::uint32_t ManagerName = 2;
constexpr std::uint32_t DisplayId = 1;
// Ids of objects the compositor makes start here (the client's end below).
constexpr std::uint32_t FirstServerId = 0xff000000;

enum class Kind { Display, Registry, Seat, Manager, Device, Source, Offer };

struct Client {
  int fd;
  std::vector<unsigned char> in;
  // Descriptors come beside the bytes, in the order of the requests that carry them.
  std::deque<int> fds;
  std::map<std::uint32_t, Kind> objects;
  std::uint32_t nextServerId;
  bool synced;
  bool selectionSet;
  // Once cut, nothing more is sent: the next bytes would be taken for the missing body.
  bool cut;
};

void Report(const char* what, const char* detail = nullptr) {
  if (detail) {
    std::printf("%s %s\n", what, detail);
  } else {
    std::puts(what);
  }
  std::fflush(stdout);
}

void PutString(std::vector<std::uint32_t>* args, const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  args->push_back(static_cast<std::uint32_t>(size));
  std::vector<std::uint32_t> words((size + 3) / 4, 0);
  std::memcpy(words.data(), text, size);
  args->insert(args->end(), words.begin(), words.end());
}

// Sends an event, or, when `cutHere`, only its header.
void SendEvent(Client* client, std::uint32_t object, std::uint16_t opcode,
               const std::vector<std::uint32_t>& args, bool cutHere, Cut cut) {
  if (client->cut) return;
  std::vector<std::uint32_t> message{
      object, static_cast<std::uint32_t>((8 + 4 * args.size()) << 16) | opcode};
  message.insert(message.end(), args.begin(), args.end());
  const std::size_t bytes = cutHere ? 8 : 4 * message.size();
  if (send(client->fd, message.data(), bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(bytes)) return;
  if (cutHere) {
    client->cut = true;
    Report("cut", CutNames[static_cast<int>(cut)]);
  }
}

// The events a new data device sends at once: the current selection's offer with its type, the
// selection, and an empty primary selection.
void AnnounceSelection(Client* client, std::uint32_t device, Cut cut) {
  const std::uint32_t offer = client->nextServerId++;
  client->objects[offer] = Kind::Offer;
  SendEvent(client, device, 0, {offer}, cut == Cut::DataOffer, cut);
  std::vector<std::uint32_t> type;
  PutString(&type, SelectionType);
  SendEvent(client, offer, 0, type, cut == Cut::Offer, cut);
  SendEvent(client, device, 1, {offer}, cut == Cut::Selection, cut);
  SendEvent(client, device, 3, {0}, false, cut);
}

// Writes the selection's text into the requestor's pipe and closes it.
void AnswerReceive(Client* client) {
  if (client->fds.empty()) return;
  const int fd = client->fds.front();
  client->fds.pop_front();
  const std::size_t size = std::strlen(SelectionText);
  if (write(fd, SelectionText, size) != static_cast<ssize_t>(size)) std::perror("fake_compositor");
  close(fd);
}

// One request: `args` holds its words after the header. Requests the program never sends, and
// requests to objects not known, are ignored.
void HandleRequest(Client* client, std::uint32_t object, std::uint16_t opcode,
                   const std::vector<std::uint32_t>& args, Cut cut) {
  const auto found = client->objects.find(object);
  if (found == client->objects.end() || args.empty()) return;
  switch (found->second) {
    case Kind::Display:
      if (opcode == 0) {  // sync
        const bool cutHere = (cut == Cut::ConnectDone && !client->synced) ||
                             (cut == Cut::SetDone && client->selectionSet);
        client->synced = true;
        SendEvent(client, args[0], 0, {0}, cutHere, cut);
      } else if (opcode == 1) {  // get_registry
        client->objects[args[0]] = Kind::Registry;
        std::vector<std::uint32_t> seat{SeatName};
        PutString(&seat, "wl_seat");
        seat.push_back(7);
        SendEvent(client, args[0], 0, seat, cut == Cut::Global, cut);
        std::vector<std::uint32_t> manager{ManagerName};
        PutString(&manager, "zwlr_data_control_manager_v1");
        manager.push_back(2);
        SendEvent(client, args[0], 0, manager, false, cut);
      }
      break;
    case Kind::Registry:
      // bind: name, the interface's name, its version, the new id (the last word).
      if (opcode == 0) {
        client->objects[args.back()] = args[0] == SeatName ? Kind::Seat : Kind::Manager;
      }
      break;
    case Kind::Manager:
      if (opcode == 0) client->objects[args[0]] = Kind::Source;  // create_data_source
      if (opcode == 1) {                                         // get_data_device
        client->objects[args[0]] = Kind::Device;
        AnnounceSelection(client, args[0], cut);
      }
      break;
    case Kind::Device:
      if (opcode == 0) {  // set_selection
        client->selectionSet = true;
        Report("set_selection");
      }
      break;
    case Kind::Offer:
      if (opcode == 0) AnswerReceive(client);  // receive
      break;
    case Kind::Seat:
    case Kind::Source:
      break;
  }
}

// Reads what the client sent and handles each whole request; false once the client has gone.
bool ReadRequests(Client* client, Cut cut) {
  unsigned char bytes[4096];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
  iovec part{bytes, sizeof bytes};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(client->fd, &message, MSG_CMSG_CLOEXEC);
  if (got <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      client->fds.push_back(fd);
    }
  }
  client->in.insert(client->in.end(), bytes, bytes + got);
  while (client->in.size() >= 8) {
    std::uint32_t header[2];
    std::memcpy(header, client->in.data(), sizeof header);
    const std::size_t size = header[1] >> 16;
    if (size < 8 || size % 4 != 0) return false;
    if (client->in.size() < size) break;
    std::vector<std::uint32_t> args((size - 8) / 4);
    // A request without arguments leaves `args` with no storage at all.
    if (size > 8) std::memcpy(args.data(), client->in.data() + 8, size - 8);
    client->in.erase(client->in.begin(), client->in.begin() + static_cast<long>(size));
    HandleRequest(client, header[0], static_cast<std::uint16_t>(header[1] & 0xffff), args, cut);
  }
  return true;
}

sockaddr_un AddressOf(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  return address;
}

int Listen(const char* path, int backlog) {
  const sockaddr_un address = AddressOf(path);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, backlog) != 0) {
    return -1;
  }
  return listener;
}

int FillQueue(const char* path) {
  if (Listen(path, 0) < 0) return 1;
  const sockaddr_un address = AddressOf(path);
  const int filler = socket(AF_UNIX, SOCK_STREAM, 0);
  if (filler < 0 ||
      connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return 1;
  }
  Report("ready");
  for (;;) pause();
}

int Serve(const char* path, Cut cut) {
  const int listener = Listen(path, 16);
  if (listener < 0) return 1;
  Report("ready");
  std::vector<Client> clients;
  for (;;) {
    std::vector<pollfd> watched{{listener, POLLIN, 0}};
    for (const Client& client : clients) watched.push_back({client.fd, POLLIN, 0});
    if (poll(watched.data(), watched.size(), -1) < 0) continue;
    // Backwards, so that a client's removal leaves the indexes still to come as they were.
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (!watched[i + 1].revents || ReadRequests(&clients[i], cut)) continue;
      close(clients[i].fd);
      for (const int fd : clients[i].fds) close(fd);
      clients.erase(clients.begin() + static_cast<long>(i));
      Report("closed");
    }
    if (watched[0].revents & POLLIN) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      clients.push_back(
          Client{fd, {}, {}, {{DisplayId, Kind::Display}}, FirstServerId, false, false, false});
      Report("accepted");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int cut = 0;
  while (argc == 3 && cut < static_cast<int>(std::size(CutNames)) &&
         std::strcmp(argv[1], CutNames[cut]) != 0) {
    ++cut;
  }
  const bool full = argc == 3 && std::strcmp(argv[1], "full") == 0;
  if (argc != 3 || (!full && cut == static_cast<int>(std::size(CutNames))) ||
      std::strlen(argv[2]) >= sizeof(sockaddr_un{}.sun_path)) {
    std::fputs(
        "usage: fake_compositor full|none|global|connect-done|data-offer|offer|selection|"
        "set-done PATH\n",
        stderr);
    return 64;
  }
  const int failed = full ? FillQueue(argv[2]) : Serve(argv[2], static_cast<Cut>(cut));
  std::perror("fake_compositor");
  return failed;
}
