// The top menu's two management menus: the opening sequence, login and the menu tables.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "console.h"
#include "input.h"
#include "result.h"

// OpeningSteps hands the library an array of five, 100 bytes in all, so the struct must match the
// library's record size.
static_assert(sizeof(ZoltAdminInfo) == 20, "ZoltAdminInfo is the control library's record");

namespace zolt::console {

uint8_t g_encKey[ZOLT_CTL_ENC_KEY_LEN] = {};
// Written by the key-management login, read again by ExportAsymKey, and wiped when KeyManager
// returns.
uint8_t g_pwdHashCipher[ZOLT_CTL_CIPHER_LEN] = {};

namespace {

// The card a management menu opened: logged out (once its menu was shown) and
// closed whenever the menu is left, input closing included.
class OpenCard {
 public:
  OpenCard() = default;
  // Logout comes before close because it needs the open handle. A null handle means no card was
  // opened, so there is nothing to release; with menu_shown still false, as after a failed login,
  // the card is only closed.
  ~OpenCard() {
    if (!hDev) return;
    if (menu_shown) Ctl().ZoltCtlLogout(hDev);
    Ctl().ZoltCtlCloseDevice(hDev);
  }
  OpenCard(const OpenCard&) = delete;
  OpenCard& operator=(const OpenCard&) = delete;
  ZoltDevHandle hDev = nullptr;
  bool menu_shown = false;
};

// Hands the handle out as soon as the card is open, so that when a later step fails the caller's
// OpenCard still closes it. The last step fills encKey, which counts only when 0 is returned.
int OpeningSteps(ZoltDevHandle* hDev, uint8_t* encKey) {
  uint32_t len = 0;
  if (int rt = Report("ZoltCtlScanDevice", Ctl().ZoltCtlScanDevice(nullptr, &len))) return rt;
  char names[256] = {};
  // The call without a buffer supplies the size. The cap keeps the second call inside names: a
  // reported 300 becomes 256.
  len = std::min<uint32_t>(len, sizeof names);
  Ctl().ZoltCtlScanDevice(names, &len);
  names[sizeof names - 1] = '\0';
  ZoltDevHandle hDevTmp = nullptr;
  if (int rt = Report("ZoltCtlOpenDevice", Ctl().ZoltCtlOpenDevice(names, &hDevTmp))) return rt;
  *hDev = hDevTmp;
  len = 0;
  if (int rt = Report("ZoltCtlListAdmin", Ctl().ZoltCtlListAdmin(hDevTmp, nullptr, &len))) return rt;
  ZoltAdminInfo admins[5] = {};
  len = std::min<uint32_t>(len, sizeof admins);
  Ctl().ZoltCtlListAdmin(hDevTmp, admins, &len);
  if (int rt = Report("ZoltCtlRequestPwdHashEncPublicKey", Ctl().ZoltCtlRequestPwdHashEncPublicKey(hDevTmp, encKey)))
    return rt;
  sleep(1);
  return 0;
}

void WipeLoginCipher() { Wipe(g_pwdHashCipher, sizeof g_pwdHashCipher); }

}  // namespace

int OpenDeviceAndGetEncKey(ZoltDevHandle* hDev, uint8_t encKey[ZOLT_CTL_ENC_KEY_LEN]) {
  return OpeningSteps(hDev, encKey);
}

// Encrypting the password needs the key OpeningSteps has just fetched, so the order is fixed. A
// password that is too long returns -1 before any login is tried, and pwd wipes itself on each
// return.
int Device_LoginAndGetEncKey(ZoltDevHandle* hDev) {
  if (int rt = OpeningSteps(hDev, g_encKey)) return rt;
  AdminPwd pwd;
  if (int rt = ReadAdminPassword("\n请输入管理员口令:", pwd)) return rt;
  if (int rt = Report("ZoltCtlEncryptPwdHash", Ctl().ZoltCtlEncryptPwdHash(*hDev, g_encKey, pwd.text, g_pwdHashCipher)))
    return rt;
  int rt = Ctl().ZoltCtlLogin(*hDev, "admin", g_pwdHashCipher);
  if (rt == 0)
    std::printf("ZoltCtlLogin run success!\n");
  else
    std::printf("ZoltCtlLogin run failed, rt = [%d | %#010X]\n", rt, static_cast<unsigned>(rt));
  return rt;
}

int KeyManager() {
  OpenCard card;
  // Declared after card and so destroyed first: the cipher is wiped, then the card is logged out
  // and closed, also when InputClosed unwinds through the menu.
  struct WipeOnExit {
    ~WipeOnExit() { WipeLoginCipher(); }
  } wipe_on_exit;
  if (int rt = Device_LoginAndGetEncKey(&card.hDev)) {
    ReportFailure("Device_LoginAndGetEncKey", rt);
    return rt;
  }
  Report("Device_LoginAndGetEncKey", 0);
  card.menu_shown = true;
  ZoltDevHandle hDev = card.hDev;
  const MenuItem items[] = {
      {"应用密钥管理（增加、查询、删除）", [&] { Device_KeyManager(hDev); }},
      {"导入外部明文密钥到设备", [&] { Device_ImporPlaintKey(hDev); }},
      {"修改私钥使用权限口令", [&] { Device_ChangePrikeyPwd(hDev); }},
      {"导入导出非对称密钥", [&] { Device_ImportAndExportAsymKey(hDev); }},
  };
  RunMenu(items);
  return 0;
}

int DevManager() {
  OpenCard card;
  // Kept in this frame, not in g_encKey. The submenus get a pointer to it, which stays valid
  // because RunMenu returns before the frame ends.
  uint8_t encPk[ZOLT_CTL_ENC_KEY_LEN] = {};
  if (int rt = OpenDeviceAndGetEncKey(&card.hDev, encPk)) {
    ReportFailure("OpenDeviceAndGetEncKey", rt);
    return rt;
  }
  Report("OpenDeviceAndGetEncKey", 0);
  card.menu_shown = true;
  ZoltDevHandle hDev = card.hDev;
  const MenuItem items[] = {
      {"设备格式化操作", [&] { Device_FormatOperation(hDev, encPk); }},
      {"备份和恢复设备信息", [&] { Device_BackupRecover(hDev, encPk); }},
  };
  RunMenu(items);
  return 0;
}

// The lambdas drop their actions' results, so after a failed action the menu is simply shown
// again.
int Device_KeyManager(ZoltDevHandle hDev) {
  const MenuItem items[] = {
      {"查询密钥", [&] { ScanfKey(hDev); }},
      {"删除密钥", [&] { DeleteKey(hDev); }},
      {"生成密钥", [&] { GenerateKey(hDev); }},
  };
  RunMenu(items);
  return 0;
}

int Device_ImportAndExportAsymKey(ZoltDevHandle hDev) {
  const MenuItem items[] = {
      {"导出非对称密钥", [&] { ExportAsymKey(hDev); }},
      {"导入非对称密钥", [&] { ImportAsymKey(hDev); }},
  };
  RunMenu(items);
  return 0;
}

int Device_FormatOperation(ZoltDevHandle hDev, const uint8_t* encPk) {
  const MenuItem items[] = {
      {"设备格式化、初始化为出厂状态", [&] { DeviceFormat_InitRestoreFactory(hDev, encPk); }},
      {"设备格式化、初始化为生产状态", [&] { DeviceFormat_Init(hDev, encPk); }},
  };
  RunMenu(items);
  return 0;
}

int Device_BackupRecover(ZoltDevHandle hDev, const uint8_t* encPk) {
  const MenuItem items[] = {
      {"备份设备信息", [&] { DeviceBackup(hDev, encPk); }},
      {"恢复设备信息", [&] { DeviceRecover(hDev, encPk); }},
  };
  RunMenu(items);
  return 0;
}

}  // namespace zolt::console
