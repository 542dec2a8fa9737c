#pragma once

// Heap freed by a large piece of work (a data file's load, the merge of a folder walk) stays with
// the process, scattered between live blocks, unless it is handed back: the system monitor would
// go on showing it as the program's own. Large blocks are mapped on their own and go back when
// freed; the rest is handed back here, best a little at a time as it is freed, since the walk over
// the heap holds its lock while it gives the pages back.
void HandBackFreedMemory();

// How many times the freed heap was asked to be handed back in this run, and how many walks over the
// heap began to do it.
int FreedMemoryHandBacks();
int FreedMemoryWalks();

// Whether freed heap is being handed back now. Meanwhile the heap's lock is held, as long as the
// pages freed since the last hand-back take to give back, and the window's thread would wait on it
// at its next allocation: heavy work there waits for the hand-back to end instead.
bool IsHandingBackFreedMemory();
// How often work waiting for a hand-back to end looks again, in milliseconds.
constexpr int kHandBackPollMilliseconds = 20;

// For tests: a hand-back counts as running while held, and a walk that began waits inside.
void HoldFreedMemoryHandBack(bool i_held);
