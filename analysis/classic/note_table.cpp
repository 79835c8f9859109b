/*
 * Building a table plans the groups first, because their sizes fix the data length and every
 * offset, then allocates the data, works out each bin's angular step and divisor, and lets the
 * chosen kernel fill in the sines and cosines. ColumnOf reverses the layout for a single bin, and
 * NoteTableEntry uses it to answer in the classic row form.
 */
#include "analysis/classic/note_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "analysis/classic/buffers.h"
#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/note_table_kernels.h"
#include "analysis/cpu_features.h"

namespace kelvane {

namespace {

constexpr double kTwoPi = 6.283185307179586477;
constexpr double kMiddleC = 261.62;
constexpr std::align_val_t kDataAlign{64};

void FreeTable(NoteTableBuf* table) {
  // Memory from the aligned operator new must go back through the delete that takes the same
  // alignment.
  if (table->data != nullptr) ::operator delete[](table->data, kDataAlign);
  delete table;
}

// Balanced groups: as few as kMaxGroupBlocks allows, sizes differing by at most one, so that no
// group is left with too few independent sums to hide the latency of its additions.
void PlanGroups(NoteTableBuf& table, int32_t n) {
  int32_t blocks = (table.binCount + kBinsPerBlock - 1) / kBinsPerBlock;
  int32_t groups = (blocks + kMaxGroupBlocks - 1) / kMaxGroupBlocks;
  table.groupCount = groups;
  int32_t first = 0;
  std::size_t offset = 0;
  for (int32_t k = 0; k < groups; ++k) {
    int32_t left = blocks - first;
    // Shares what is left among the groups still to come, rounding up: 13 blocks need 3 groups and
    // get 5, 4 and 4, not 6, 6 and 1.
    int32_t size = left / (groups - k) + (left % (groups - k) != 0 ? 1 : 0);
    table.groupBlocks[k] = size;
    table.groupFirst[k] = first;
    table.groupOffset[k] = offset;
    first += size;
    offset += static_cast<std::size_t>(n) * size * kBlockFloats;
  }
  table.dataFloats = offset;
}

using note_table_detail::FillTableFast;
using note_table_detail::FillTableLibm;
using note_table_detail::Steps;

}  // namespace

bool SinCosPathAvailable(SinCosPath path) {
  return path == SinCosPath::kLibm || HasAvx2Fma();
}

double ClassicAnalyser::BinFrequency(int32_t bin) const {
  const int32_t k = Semitones + 1;
  // The distance from note 60 in octaves, with k bins to a semitone. For LowNote 48 and Semitones
  // 1, k is 2 and bin 24 gives (-24 + 24) / 24 = 0, so 261.62 Hz.
  double e = static_cast<double>((LowNote - 60) * k + bin) / static_cast<double>(12 * k);
  return std::exp2(e) * kMiddleC;
}

double ClassicAnalyser::BinAngularStep(int32_t bin) const {
  return BinFrequency(bin) * kTwoPi / SampleRate;
}

NoteTableBuf* ClassicAnalyser::MakeNoteTable(int32_t n) {
  const int64_t bins = (int64_t{Semitones} + 1) * NoteRange;
  BinCount = static_cast<int32_t>(bins);
  if (n < 1 || n > kMaxSamples) throw std::invalid_argument("sample count out of range");
  // The plan's arrays, the steps and the divisors have fixed sizes based on kSpecHalf, so a larger
  // count must be refused before any of them is written.
  if (bins < 0 || bins > kSpecHalf) throw std::invalid_argument("bin count out of range");

  auto* table = new (std::nothrow) NoteTableBuf;
  if (table == nullptr) return nullptr;
  table->n = n;
  table->binCount = BinCount;
  PlanGroups(*table, n);
  // Without bins there is no data; the pointer stays null, which FreeTable accepts.
  if (table->dataFloats > 0) {
    table->data = static_cast<float*>(
        ::operator new[](table->dataFloats * sizeof(float), kDataAlign, std::nothrow));
    if (table->data == nullptr) {
      FreeTable(table);
      return nullptr;
    }
  }
  // Dividing reals by a zero rate would quietly give infinities; the settings code relies on
  // the fault, so it is raised by hand (after the allocation, where the division would be).
  if (BinCount > 0 && SampleRate == 0) {
    FreeTable(table);
    throw std::domain_error("Floating point division by zero");
  }

  Steps steps{};
  for (int32_t i = 0; i < BinCount; ++i) {
    steps[i] = BinAngularStep(i);
    // Adding 2 keeps the logarithm at 1 or more: bin 0 gets BufSizeExp itself, bin 2 half of it.
    // With i alone, bin 1 would divide by zero.
    table->divisor[i] = static_cast<float>(BufSizeExp / std::log2(static_cast<double>(i) + 2.0));
  }
  // No sine or cosine exceeds 1 in size, so this is a valid upper start for a minimum.
  float minAbs = 1.0f;
  if (paths_.sinCos == SinCosPath::kVector) {
    FillTableFast(*table, steps.data(), minAbs);
  } else {
    FillTableLibm(*table, steps.data(), minAbs);
  }
  table->minAbsEntry = minAbs;
  return table;
}

bool FreeNoteTable(NoteTableBuf*& table) {
  if (table == nullptr) return false;
  FreeTable(table);
  table = nullptr;
  return true;
}

// With groups of 5, 4 and 4 blocks, bin 22 lies in block 5, the first of group 1, at lane 2; its
// stride is 4 * 8 = 32 floats. The search has no end check, so it relies on bin being below
// binCount.
BinColumn ColumnOf(const NoteTableBuf& table, int32_t bin) {
  int32_t block = bin / kBinsPerBlock;
  int32_t k = 0;
  while (block >= table.groupFirst[k] + table.groupBlocks[k]) ++k;
  const float* first =
      table.Group(k) + (block - table.groupFirst[k]) * kBlockFloats + bin % kBinsPerBlock;
  return {first, static_cast<std::size_t>(table.groupBlocks[k]) * kBlockFloats};
}

float NoteTableEntry(const NoteTableBuf* table, int32_t bin, int32_t entry) {
  if (table == nullptr || bin < 0 || bin >= table->binCount) return 0.0f;
  bool sine = entry >= kMaxSamples;
  int32_t j = sine ? entry - kMaxSamples : entry;
  // Positions past the block's n samples were never stored, so they read as 0 here instead of
  // running beyond the group.
  if (j < 0 || j >= table->n) return 0.0f;
  BinColumn column = ColumnOf(*table, bin);
  return column.cos[j * column.stride + (sine ? kBinsPerBlock : 0)];
}

}  // namespace kelvane
