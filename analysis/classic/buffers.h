// The analysis buffers' memory. A ClassicAnalyser takes its buffers when it is made and gives
// them back when it ends; the per-block path -- conversion, correlation, magnitudes, peaks,
// tracker -- never allocates.
#pragma once

#include <cstdint>

namespace kelvane {

struct NoteTableBuf;  // layout private to the note table (analysis/classic/note_table.h)

// Each releases its buffer if it exists, sets the pointer to null and says whether it did.
bool FreeNoteTable(NoteTableBuf*& table);
bool FreeSamples(float*& samples);
bool FreeSpecBuf(float*& sums);
bool FreeMagnitudes(uint16_t*& magnitudes);

// Neither is zero-filled. Null when memory is short.
float* AllocSamples();
float* AllocSpecBuf();
// Zero-filled.
uint16_t* AllocMagnitudes();

}  // namespace kelvane
