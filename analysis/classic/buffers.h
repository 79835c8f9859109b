// The analysis buffers, each reached through one pointer that is null while it does not exist.
//
// Allocation rule of the analysis unit: memory is taken only when the settings are applied
// (and, for Magnitudes, when the main window is activated). The per-block path -- conversion,
// correlation, magnitudes, peaks, tracker -- never allocates.
#pragma once

#include <cstdint>

namespace kelvane {

struct NoteTableBuf;  // layout private to the note table (analysis/classic/note_table.h)

extern NoteTableBuf* NoteTable;
extern float* Samples;        // kMaxSamples floats
extern float* SpecBuf;        // 2 * kSpecHalf floats: cosine sums, then sine sums
extern uint16_t* Magnitudes;  // kMaxBins values, 0..127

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
