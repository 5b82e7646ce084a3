/* One command with a key stored in the card: SM4 ECB encryption of one block
 * under the SM4 key of the index given (default 1), for example a key made in
 * cardconsole (key management, generate, type 0) or imported there.
 *
 *   zolt-cardsim run -- stored_key 1
 *
 * The request names the key by index; the card refuses it with ENOKEY until
 * the key was probed, which zolt_pcie_cmd_run does by itself before it writes
 * again. The body layout is the one the emulator uses for this command:
 * key index big-endian at bytes 16-19, the blocks from byte 36; the answer's
 * blocks start at byte 48. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "result_text.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"

enum { SM4_ECB_CODE = 0x9000, STORED_KEY_QUALIFIER = 0x0E00 };
enum { BLOCK = 16, DATA_AT = 36, ANSWER_DATA_AT = 48 };

static void put_le16(unsigned char *p, unsigned v) { p[0] = v & 0xFF, p[1] = (v >> 8) & 0xFF; }
static void put_le32(unsigned char *p, unsigned v) { put_le16(p, v & 0xFFFF), put_le16(p + 2, v >> 16); }
static void put_be32(unsigned char *p, unsigned v) {
  p[0] = (unsigned char)(v >> 24), p[1] = (v >> 16) & 0xFF, p[2] = (v >> 8) & 0xFF, p[3] = v & 0xFF;
}
static unsigned get_le32(const unsigned char *p) {
  return p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24;
}

int main(int argc, char **argv) {
  const unsigned key_index = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 1;
  static const unsigned char plain[BLOCK] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                             0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  unsigned char req[DATA_AT + BLOCK] = {0}, ans[ZOLT_FRAME_MAX_LEN];
  int fd = -1, ans_len = sizeof ans, rc;

  put_le16(req + ZOLT_FRAME_CMD_WORD_OFFSET, SM4_ECB_CODE);
  put_le16(req + ZOLT_FRAME_CMD_WORD_OFFSET + 2, STORED_KEY_QUALIFIER);
  put_le32(req + ZOLT_FRAME_BODY_LEN_OFFSET, sizeof req - ZOLT_FRAME_HEADER_LEN);
  put_be32(req + ZOLT_FRAME_BODY_OFFSET, key_index);
  memcpy(req + DATA_AT, plain, BLOCK);

  if ((rc = zolt_pcie_open_fd(&fd)) != 0) {
    fprintf(stderr, "stored_key: no card opened: result %d (%s)\n", rc, result_text(rc));
    return 1;
  }
  rc = zolt_pcie_cmd_run(fd, ZOLT_CMD_SM4_ECB_ENCRYPT, 1000, req, sizeof req, ans, &ans_len);
  zolt_pcie_close_fd(fd);
  /* 0 means an answer arrived; its status word says whether the card carried the command out. */
  if (rc != 0) {
    fprintf(stderr, "stored_key: SM4 key %u: result %d (%s)\n", key_index, rc, result_text(rc));
    return 1;
  }
  const unsigned status = get_le32(ans + ZOLT_FRAME_STATUS_OFFSET);
  if (status != 0 || ans_len < ANSWER_DATA_AT + BLOCK) {
    fprintf(stderr, "stored_key: SM4 key %u: the card answered status %u, %d bytes\n", key_index, status, ans_len);
    return 1;
  }
  printf("SM4 key %u, ECB of 0123456789ABCDEFFEDCBA9876543210: ", key_index);
  for (int i = 0; i < BLOCK; ++i) printf("%02X", ans[ANSWER_DATA_AT + i]);
  printf("\n");
  return 0;
}
