/* The public headers are valid C and the library links from a C program. */
#include <stdio.h>
#include <string.h>

#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"
#include "zolt_pcie_frame.h"
#include "zolt_pcie_keys.h"

/* Each check returns a number of its own, so the exit status tells which one failed. None of them
   needs a card. */
int main(void) {
  char names[ZOLT_DEVNAME_MAX_SLOTS][256];
  int filled = -1;
  if (zolt_pcie_api_version() != ZOLT_API_VERSION) return 1;
  if (zolt_pcie_close_fd(-1) != ZOLT_ERR_RANGE) return 2;
  /* Zero slots is a valid request that succeeds with nothing filled. */
  if (zolt_pcie_get_devnames(names, 0, &filled) != ZOLT_OK || filled != 0) return 3;
  if (ZOLT_CMD_RANDOM_GEN != 0 || ZOLT_CMD_PKI_HMAC_FINAL != ZOLT_CMD_COUNT - 1) return 4;
  if (strcmp(zolt_cmd_name(ZOLT_CMD_SM4_ECB_ENCRYPT), "CMD_SM4_ECB_ENCRYPT") != 0) return 5;
  if (zolt_cmd_find("CMD_PKI_SM2_KEY_EX") != ZOLT_CMD_PKI_SM2_KEY_EX || zolt_cmd_name(ZOLT_CMD_COUNT) != NULL) return 6;
  if (zolt_cmd_code(ZOLT_CMD_PKI_SM2_SIGN) != 0xC112 || zolt_cmd_code(ZOLT_CMD_COUNT) != 0) return 7;
  {
    unsigned char probe[ZOLT_PROBE_FRAME_LEN];
    /* The frame is 16 header bytes plus a 12-byte body. Its status is read from 10 bytes only, so
       just 01 11 of the command word count, giving 0x01110000. */
    if (zolt_frame_build_probe(probe, ZOLT_KEY_TYPE_SM2, 7) != 28 ||
        zolt_frame_command_word(probe) != ZOLT_WORD_PROBE || zolt_frame_body_length(probe) != 12 ||
        zolt_load_be32(probe + 20) != 7 || zolt_frame_status(probe, 10, ZOLT_MSB_FIRST) != 0x01110000u)
      return 8;
  }
  if (!zolt_key_in_request(0x00009000u) || zolt_key_in_request(0x0E009000u) || !zolt_key_in_answer_body(0xC10Du))
    return 9;
  {
    unsigned char req[24] = {0};
    /* Values that no step below stores, so the results must come from the call. */
    int type = -7, index = -7;
    zolt_store_le32(req + ZOLT_FRAME_CMD_WORD_OFFSET, ZOLT_STORED_KEY_EXT_WORD(PKI_ECC_SIGN));
    zolt_store_be32(req + 16, 3);
    zolt_store_be32(req + 20, 9);
    /* The index occupies bytes 20 to 23, so 24 bytes suffice and 23 are too short. Eleven bytes do
       not even hold the whole command word. */
    if (zolt_frame_key_reference(req, 24, &type, &index) != ZOLT_KEY_REF_FOUND || type != 3 || index != 9 ||
        zolt_frame_key_reference(req, 23, &type, &index) != ZOLT_KEY_REF_SHORT ||
        zolt_frame_key_reference(req, 11, &type, &index) != ZOLT_KEY_REF_NONE)
      return 10;
  }
  printf("version %d\n", zolt_pcie_api_version());
  return 0;
}
