#pragma once

// The two banner lines, printed first by every run.
void PrintBanner();
// The usage text, beginning with an empty line.
void PrintUsage();
