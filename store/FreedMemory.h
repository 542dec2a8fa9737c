#pragma once

// Heap freed by a large piece of work (a data file's load, the merge of a folder walk) stays with
// the process, scattered between live blocks, unless it is handed back: the system monitor would
// go on showing it as the program's own.
void HandBackFreedMemory();

// How many times the freed heap was handed back in this run.
int FreedMemoryHandBacks();
