// The Wayland backend drives both data-control protocols through one piece of code. That holds
// only while the two descriptions give every interface the same requests and events, in the same
// order, with arguments of the same kinds: checked here on the generated tables themselves, since
// the compositors at hand offer only one of the protocols.

#include <gtest/gtest.h>
#include <wayland-client.h>

#include <cctype>
#include <string>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

// A message's argument kinds without the version it appeared in (wlr's primary selection came in
// its version 2; ext had it from the start).
std::string Kinds(const char* signature) {
  std::string kinds;
  for (const char* c = signature; *c; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) kinds += *c;
  }
  return kinds;
}

// Same names and kinds, message by message; the objects an argument names must be of the
// counterpart interface in the other protocol.
void ExpectSameMessages(const wl_message* ext, const wl_message* wlr, int count,
                        const std::string& where) {
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(where + " " + ext[i].name);
    EXPECT_STREQ(ext[i].name, wlr[i].name);
    const std::string kinds = Kinds(ext[i].signature);
    EXPECT_EQ(kinds, Kinds(wlr[i].signature));
    // One type per argument; "?" only marks the next argument as nullable.
    std::size_t argument = 0;
    for (const char kind : kinds) {
      if (kind == '?') continue;
      const std::size_t a = argument++;
      const wl_interface* extType = ext[i].types[a];
      const wl_interface* wlrType = wlr[i].types[a];
      ASSERT_EQ(extType == nullptr, wlrType == nullptr);
      if (!extType) continue;
      const std::string extName = extType->name;
      // wl_seat in both, else ext_data_control_X_v1 against zwlr_data_control_X_v1.
      const std::string counterpart =
          extName == "wl_seat" ? extName : "zwlr" + extName.substr(std::string("ext").size());
      EXPECT_EQ(counterpart, wlrType->name);
    }
  }
}

void ExpectSameShape(const wl_interface& ext, const wl_interface& wlr) {
  ASSERT_EQ(ext.method_count, wlr.method_count) << ext.name;
  ASSERT_EQ(ext.event_count, wlr.event_count) << ext.name;
  ExpectSameMessages(ext.methods, wlr.methods, ext.method_count,
                     std::string(ext.name) + " request");
  ExpectSameMessages(ext.events, wlr.events, ext.event_count, std::string(ext.name) + " event");
}

TEST(DataControlShape, BothProtocolsHaveTheSameRequestsAndEventsInTheSameOrder) {
  ExpectSameShape(ext_data_control_manager_v1_interface, zwlr_data_control_manager_v1_interface);
  ExpectSameShape(ext_data_control_device_v1_interface, zwlr_data_control_device_v1_interface);
  ExpectSameShape(ext_data_control_source_v1_interface, zwlr_data_control_source_v1_interface);
  ExpectSameShape(ext_data_control_offer_v1_interface, zwlr_data_control_offer_v1_interface);
}

TEST(DataControlShape, TheProtocolsAreNamedAsCompositorsAnnounceThem) {
  EXPECT_STREQ(ext_data_control_manager_v1_interface.name, "ext_data_control_manager_v1");
  EXPECT_STREQ(zwlr_data_control_manager_v1_interface.name, "zwlr_data_control_manager_v1");
  EXPECT_EQ(ext_data_control_manager_v1_interface.version, 1);
  EXPECT_EQ(zwlr_data_control_manager_v1_interface.version, 2);
}

}  // namespace
