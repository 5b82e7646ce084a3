/* A tour of the library on whatever card /dev holds (the emulator's, under
 * `zolt-cardsim run -- card_demo`): version, nodes, a random number, and an
 * SM4 counter-mode round trip on the card. */
#include <stdio.h>
#include <string.h>

#include "result_text.h"
#include "zolt_pcie_api.h"
#include "zolt_pcie_cmd.h"

/* Walks one card handle through two exchanges. main lists the nodes, opens a handle, sends a
   request frame built by hand and prints the body of its answer, then encrypts a text in counter
   mode and decrypts the result with the same call. Each step runs only if the one before it
   succeeded, and failed() turns a library result into a message and exit status 1. */
static int failed(const char *what, int rc) {
  fprintf(stderr, "card_demo: %s failed: result %d (%s)\n", what, rc, result_text(rc));
  return 1;
}

/* Assembles the word low byte first, whatever the host's byte order: bytes 01 02 00 00 give 513. */
static unsigned status_word(const unsigned char *ans) {
  const unsigned char *p = ans + ZOLT_FRAME_STATUS_OFFSET;
  return p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24;
}

static void hex(const char *title, const unsigned char *p, int n) {
  printf("%s", title);
  for (int i = 0; i < n; ++i) printf("%02X", p[i]);
  printf("\n");
}

int main(void) {
  char names[ZOLT_DEVNAME_MAX_SLOTS][256];
  int filled = 0, fd = -1, rc;
  printf("zolt_pcie_api version %d\n", zolt_pcie_api_version());
  if ((rc = zolt_pcie_get_devnames(names, ZOLT_DEVNAME_MAX_SLOTS, &filled)) != 0)
    return failed("zolt_pcie_get_devnames", rc);
  printf("card nodes: %d\n", filled);
  for (int i = 0; i < filled; ++i) printf("  %s\n", names[i]);
  if ((rc = zolt_pcie_open_fd(&fd)) != 0) return failed("zolt_pcie_open_fd", rc);

  unsigned char req[16 + 16] = {0}, ans[2048];
  /* Goes in as the room in ans and comes back as the answer's length, so it must be set before the
     call. */
  int ans_len = sizeof ans;
  req[8] = 0x0D, req[9] = 0xC1, req[12] = 16; /* CMD_RANDOM_GEN, 16 body bytes */
  rc = zolt_pcie_cmd_run(fd, ZOLT_CMD_RANDOM_GEN, 1000, req, sizeof req, ans, &ans_len);
  if (rc != 0) {
    zolt_pcie_close_fd(fd);
    return failed("CMD_RANDOM_GEN", rc); /* ans and ans_len hold no answer */
  }
  /* A result of 0 only means that an answer arrived; this word carries the card's own verdict. */
  if (status_word(ans) != 0) {
    fprintf(stderr, "card_demo: CMD_RANDOM_GEN: the card answered status %u\n", status_word(ans));
    zolt_pcie_close_fd(fd);
    return 1;
  }
  printf("CMD_RANDOM_GEN: answer %d bytes\n", ans_len);
  if (ans_len > 16) hex("  random: ", ans + 16, ans_len - 16);

  static const unsigned char key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                        0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  static const unsigned char iv[16] = {0};
  const char *text = "SM4 counter mode on the card, six frames in flight.";
  const int n = (int)strlen(text);
  unsigned char cipher[64], back[64];
  int clen = sizeof cipher, blen = sizeof back;
  rc = zolt_pcie_cmd_run_ctr(fd, 1000, 0, key, iv, (const unsigned char *)text, n, cipher, &clen);
  if (rc == 0) {
    hex("zolt_pcie_cmd_run_ctr:\n  cipher: ", cipher, clen);
    /* Counter mode XORs the data with a key stream, so the same key and iv turn the cipher text
       back. */
    rc = zolt_pcie_cmd_run_ctr(fd, 1000, 0, key, iv, cipher, clen, back, &blen);
  }
  zolt_pcie_close_fd(fd);
  if (rc != 0) return failed("zolt_pcie_cmd_run_ctr", rc);
  /* back has no terminating NUL, so blen bounds the print. */
  printf("  decrypted: %.*s\n", blen, (const char *)back);
  return 0;
}
