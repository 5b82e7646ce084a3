// The console's menus and operations over the control library.
#pragma once

#include <cstdint>

#include "ctl_library.h"
#include "zoltctl.h"

namespace zolt::console {

// Both arrays are writable and shared by the source files that use them, so a write in one place
// changes what the others read next.
extern uint8_t g_encKey[ZOLT_CTL_ENC_KEY_LEN];
extern uint8_t g_pwdHashCipher[ZOLT_CTL_CIPHER_LEN];

int KeyManager();
int DevManager();
int Device_LoginAndGetEncKey(ZoltDevHandle* hDev);
int OpenDeviceAndGetEncKey(ZoltDevHandle* hDev, uint8_t encKey[ZOLT_CTL_ENC_KEY_LEN]);

int Device_KeyManager(ZoltDevHandle hDev);
int Device_ImportAndExportAsymKey(ZoltDevHandle hDev);
int Device_FormatOperation(ZoltDevHandle hDev, const uint8_t* encPk);
int Device_BackupRecover(ZoltDevHandle hDev, const uint8_t* encPk);

// These four ask for the administrator password themselves and pass encPk unchanged to
// ZoltCtlEncryptPwdHash. They return 0, or the result of the first step that is not 0, leaving out
// the steps after it.
int DeviceFormat_InitRestoreFactory(ZoltDevHandle hDev, const uint8_t* encPk);
int DeviceFormat_Init(ZoltDevHandle hDev, const uint8_t* encPk);
int DeviceBackup(ZoltDevHandle hDev, const uint8_t* encPk);
int DeviceRecover(ZoltDevHandle hDev, const uint8_t* encPk);

int ScanfKey(ZoltDevHandle hDev);
int DeleteKey(ZoltDevHandle hDev);
int GenerateKey(ZoltDevHandle hDev);
int Device_ImporPlaintKey(ZoltDevHandle hDev);
int Device_ChangePrikeyPwd(ZoltDevHandle hDev);
int ExportAsymKey(ZoltDevHandle hDev);
int ImportAsymKey(ZoltDevHandle hDev);

}  // namespace zolt::console
