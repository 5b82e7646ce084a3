// Device lifecycle: factory and production initialisation, backup and restore.
#include <cstdio>
#include <vector>

#include "console.h"
#include "hex_file.h"
#include "input.h"
#include "result.h"
#include "zolt_cardops/wiped.h"

namespace zolt::console {
namespace {

using Cipher = cardops::WipedArray<ZOLT_CTL_CIPHER_LEN>;

// Version 0 of the initialisation parameters, and the seconds the card is given for it.
constexpr uint8_t kInitParam[4] = {0x00, 0x00, 0x00, 0x01};
constexpr uint32_t kInitSeconds = 1800;
// 1 MiB: the size of the image buffer and the length passed in with it. Signed because
// ReadFileData takes an int32_t; it converts to uint32_t without loss.
constexpr int32_t kImageBufferSize = 1048576;
// A relative name, so a recover finds the image only when run from the directory the backup was
// made in.
constexpr const char* kImageFile = "devInfoList";
constexpr const char* kAdminPrompt = "\n请输入管理员口令:";
constexpr const char* kDefaultPwdPrompt = "\n格式化成功，出厂设置需要重新输入管理员默认口令登录:";

// The password is wiped as soon as its cipher is made.
int EncryptPwd(ZoltDevHandle hDev, const uint8_t* encPk, AdminPwd& pwd, Cipher& cipher) {
  int rt = Report("ZoltCtlEncryptPwdHash", Ctl().ZoltCtlEncryptPwdHash(hDev, encPk, pwd.text, cipher.data()));
  // Runs whether or not the encryption succeeded and covers the whole buffer, so callers have only
  // the cipher to go on with.
  Wipe(pwd.text, sizeof pwd.text);
  return rt;
}

// The account is fixed to admin. The cipher is not consumed, which lets DeviceFormat_Init log in
// twice with the same one.
int Login(ZoltDevHandle hDev, const Cipher& cipher) {
  return Report("ZoltCtlLogin", Ctl().ZoltCtlLogin(hDev, "admin", cipher.data()));
}

// The start of every operation here: the administrator's password asked for
// with `prompt`, `notice` (when given) printed once it is typed, the password
// made the cipher the card checks, and the login with it. The cipher stays
// for the steps that follow; the password is gone once the cipher is made.
int AskPasswordAndLogin(ZoltDevHandle hDev, const uint8_t* encPk, const char* prompt, const char* notice,
                        Cipher& cipher) {
  AdminPwd pwd;
  if (int rt = ReadAdminPassword(prompt, pwd)) return rt;
  if (notice != nullptr) std::printf("%s", notice);
  if (int rt = EncryptPwd(hDev, encPk, pwd, cipher)) return rt;
  return Login(hDev, cipher);
}

}  // namespace

int DeviceFormat_InitRestoreFactory(ZoltDevHandle hDev, const uint8_t* encPk) {
  Cipher pwdHashCipher, adminPwdHash;
  if (int rt = AskPasswordAndLogin(hDev, encPk, kAdminPrompt, "\n正在准备设备格式化、初始化为出厂状态，请稍等...\n",
                                   pwdHashCipher))
    return rt;
  if (int rt = Report("ZoltCtlDeviceFormat", Ctl().ZoltCtlDeviceFormat(hDev, pwdHashCipher.data()))) return rt;
  if (int rt = AskPasswordAndLogin(hDev, encPk, kDefaultPwdPrompt, nullptr, adminPwdHash)) return rt;
  if (int rt = Report("ZoltCtlDeviceInitRestoreFactory",
                      Ctl().ZoltCtlDeviceInitRestoreFactory(hDev, kInitParam, kInitSeconds)))
    return rt;
  if (int rt = Report("ZoltCtlLogout", Ctl().ZoltCtlLogout(hDev))) return rt;
  std::printf("\n出厂状态设置完成!\n\n");
  return 0;
}

int DeviceFormat_Init(ZoltDevHandle hDev, const uint8_t* encPk) {
  AdminPwd newPwd;
  Cipher pwdHashCipher, newPwdHash;
  std::printf("\n正在准备设备格式化、初始化为生产状态，请稍等...\n");
  if (int rt = AskPasswordAndLogin(hDev, encPk, kAdminPrompt, nullptr, pwdHashCipher)) return rt;
  if (int rt = Report("ZoltCtlDeviceFormat", Ctl().ZoltCtlDeviceFormat(hDev, pwdHashCipher.data()))) return rt;
  if (int rt = Login(hDev, pwdHashCipher)) return rt;
  if (int rt = ReadAdminPassword("格式化成功，生产状态设置请输入新的管理员口令，之后登录均使用该口令: ", newPwd))
    return rt;
  if (int rt = EncryptPwd(hDev, encPk, newPwd, newPwdHash)) return rt;
  uint8_t kekCv[ZOLT_CTL_KEK_CV_LEN] = {};
  if (int rt = Report("ZoltCtlDeviceInit",
                      Ctl().ZoltCtlDeviceInit(hDev, newPwdHash.data(), 0, kInitParam, kInitSeconds, kekCv)))
    return rt;
  std::printf("Function [%s] -> %s [%s = %d|%#010X]:\n\t%s\n", "ZoltCtlDeviceInit", "kekCv", "sizeof(kekCv)",
              static_cast<int>(sizeof kekCv), static_cast<unsigned>(sizeof kekCv),
              Bin2String(kekCv, sizeof kekCv, true).c_str());
  if (int rt = Login(hDev, newPwdHash)) return rt;
  if (int rt = Report("ZoltCtlLogout", Ctl().ZoltCtlLogout(hDev))) return rt;
  std::printf("\n生产状态设置完成!\n\n");
  return 0;
}

int DeviceBackup(ZoltDevHandle hDev, const uint8_t* encPk) {
  Cipher pwdHashCipher;
  if (int rt = AskPasswordAndLogin(hDev, encPk, kAdminPrompt, "\n正在准备备份数据，请稍等...\n", pwdHashCipher))
    return rt;
  std::vector<unsigned char> devInfo(kImageBufferSize);
  uint32_t devInfoLen = kImageBufferSize;
  if (int rt = Report("ZoltCtlBackup", Ctl().ZoltCtlBackup(hDev, 0, pwdHashCipher.data(), devInfo.data(), &devInfoLen)))
    return rt;
  // A length beyond the buffer would be the library's fault; never write past what we hold.
  if (devInfoLen > devInfo.size()) return Report("WriteFileData", -1);
  if (int rt = Report("WriteFileData", WriteFileData(kImageFile, devInfo.data(), static_cast<int32_t>(devInfoLen))))
    return rt;
  if (int rt = Report("ZoltCtlLogout", Ctl().ZoltCtlLogout(hDev))) return rt;
  std::printf("\n备份数据完成!\n\n");
  return 0;
}

int DeviceRecover(ZoltDevHandle hDev, const uint8_t* encPk) {
  Cipher pwdHashCipher, adminPwdHash;
  if (int rt = AskPasswordAndLogin(hDev, encPk, kAdminPrompt, "\n正在复制恢复数据，请稍等...\n", pwdHashCipher))
    return rt;
  std::vector<unsigned char> devInfo(kImageBufferSize);
  int32_t devInfoLen = kImageBufferSize;
  if (int rt = Report("ReadFileData", ReadFileData(kImageFile, devInfo.data(), &devInfoLen))) return rt;
  const auto len = static_cast<uint32_t>(devInfoLen);
  if (int rt = Report("ZoltCtlCheckBackupInfoValid",
                      Ctl().ZoltCtlCheckBackupInfoValid(hDev, pwdHashCipher.data(), devInfo.data(), len)))
    return rt;
  if (int rt = Report("ZoltCtlDeviceFormat", Ctl().ZoltCtlDeviceFormat(hDev, pwdHashCipher.data()))) return rt;
  if (int rt = AskPasswordAndLogin(hDev, encPk, kDefaultPwdPrompt, nullptr, adminPwdHash)) return rt;
  if (int rt = Report("ZoltCtlRecover", Ctl().ZoltCtlRecover(hDev, adminPwdHash.data(), devInfo.data(), len)))
    return rt;
  if (int rt = Login(hDev, adminPwdHash)) return rt;
  if (int rt = Report("ZoltCtlLogout", Ctl().ZoltCtlLogout(hDev))) return rt;
  std::printf("\n恢复数据完成!\n\n");
  return 0;
}

}  // namespace zolt::console
