#include "runner/unicorn_util.h"

#include <unicorn/unicorn.h>

#include <cinttypes>
#include <cstdio>

namespace runner {

uint32_t Reg(uc_struct* uc, int reg) {
  uint32_t value = 0;
  uc_reg_read(uc, reg, &value);
  return value;
}

void SetReg(uc_struct* uc, int reg, uint32_t value) { uc_reg_write(uc, reg, &value); }

// The translations of each mapped region are dropped, not the whole cache:
// the full flush resets a code buffer of a gigabyte, which takes seconds
// and leaves all of it in memory.
void ForgetTranslations(uc_struct* uc) {
  uc_mem_region* regions = nullptr;
  uint32_t count = 0;
  if (uc_mem_regions(uc, &regions, &count) != UC_ERR_OK) return;
  for (uint32_t i = 0; i < count; ++i)
    uc_ctl_remove_cache(uc, regions[i].begin, regions[i].end + 1);
  uc_free(regions);
}

void ForgetTranslationsOf(uc_struct* uc, uint32_t address, size_t size) {
  uc_ctl_remove_cache(uc, uint64_t{address}, uint64_t{address} + size);
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
  return text;
}

std::string EmulationFault(int error, const std::string& invalidAccess) {
  return std::string("emulation fault: ") + uc_strerror(static_cast<uc_err>(error)) +
         (invalidAccess.empty() ? "" : ", " + invalidAccess);
}

}  // namespace runner
