/*
 * Keeps the native routines by emulated address, handing out addresses a fixed slot apart, and
 * notes who called what for the reports.
 */
#include "runner/stand_in_table.h"

#include "runner/cpu.h"

namespace runner {

uint32_t StandInArgs::operator[](int index) const {
  // ESP is at the return address, so argument 0 lies at esp + 4 and argument 2 at esp + 12.
  return cpu_.Read32(esp_ + 4 + 4 * static_cast<uint32_t>(index));
}

StandInTable::StandInTable(uint32_t firstAddress, int threads)
    : next_(firstAddress), lastOf_(static_cast<size_t>(threads), "(none)") {}

uint32_t StandInTable::Add(StandInEntry standIn) {
  const uint32_t address = next_;
  next_ += StandInSlot;
  AddAt(address, std::move(standIn));
  return address;
}

void StandInTable::AddAt(uint32_t address, StandInEntry standIn) {
  table_[address] = std::move(standIn);
}

const StandInEntry& StandInTable::Called(uint32_t address, int thread) {
  const StandInEntry& standIn = table_.at(address);
  last_ = standIn.name;
  lastOf_[static_cast<size_t>(thread)] = standIn.name;
  ++calls_;
  return standIn;
}

}  // namespace runner
