// Device lists as the tool and the provider pass them.
#include <gtest/gtest.h>

#include "devices.h"
#include "zolt_cardgroup.h"
#include "zolt_pcie_api.h"

namespace zolt::cardgroup::test {
namespace {

// An expected outcome for one list; `nodes` is compared only when rc is 0.
struct ListCase {
  const char* text;
  int rc;
  std::vector<std::string> nodes;
};

TEST(DeviceList, NamesAreCardNodesOnceEach) {
  // Accepted lists keep their order and come out as full /dev/ paths, whether or not the prefix
  // was given. ZOLT_ERR_RANGE marks an entry that is no card node, even if its path would resolve
  // to one. ZOLT_CARDGROUP_ERR_DEVICES marks a fault of the list itself: a repeated name, an empty
  // entry, or seventeen names.
  const ListCase cases[] = {
      {"zolt_pci0", 0, {"/dev/zolt_pci0"}},
      {"/dev/zolt_pci1,zolt_pci0", 0, {"/dev/zolt_pci1", "/dev/zolt_pci0"}},
      {"zolt_pci_kx40,zolt_pci2", 0, {"/dev/zolt_pci_kx40", "/dev/zolt_pci2"}},
      {"zolt_pci0,zolt_pci0", ZOLT_CARDGROUP_ERR_DEVICES, {}},
      {"/dev/zolt_pci0,/zolt_pci0", ZOLT_ERR_RANGE, {}},
      {"zolt_pci0,", ZOLT_CARDGROUP_ERR_DEVICES, {}},
      {",zolt_pci0", ZOLT_CARDGROUP_ERR_DEVICES, {}},
      {"sda", ZOLT_ERR_RANGE, {}},
      {"/dev/../dev/zolt_pci0", ZOLT_ERR_RANGE, {}},
      {"/dev/zolt_pci0/../../etc/passwd", ZOLT_ERR_RANGE, {}},
      {"zolt_pci0,zolt_pci1,zolt_pci2,zolt_pci3,zolt_pci4,zolt_pci5,zolt_pci6,zolt_pci7,zolt_pci8,"
       "zolt_pci9,zolt_pci10,zolt_pci11,zolt_pci12,zolt_pci13,zolt_pci14,zolt_pci15,zolt_pci16",
       ZOLT_CARDGROUP_ERR_DEVICES,
       {}},
  };
  for (const ListCase& c : cases) {
    const DeviceList got = parse_devices(c.text);
    EXPECT_EQ(got.rc, c.rc) << c.text << ": " << got.error;
    if (c.rc == 0) {
      EXPECT_EQ(got.nodes, c.nodes) << c.text;
    } else {
      EXPECT_FALSE(got.error.empty()) << c.text;
    }
  }
}

}  // namespace
}  // namespace zolt::cardgroup::test
