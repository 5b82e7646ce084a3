// cardconsole: the card administrator's menu program.
#include <cstdio>

#include "console.h"
#include "input.h"
#include "result.h"

int main() {
  using namespace zolt::console;
  const MenuItem items[] = {
      {"密钥管理", [] { KeyManager(); }},
      {"设备管理", [] { DevManager(); }},
  };
  try {
    RunMenu(items);
  } catch (const InputClosed&) {
    std::printf("\n");  // every menu has closed what it opened on the way out
  }
  std::fflush(stdout);
  return 0;
}
