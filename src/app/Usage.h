#pragma once

// The two banner lines, printed first by every run.
void PrintBanner();
// The usage text, beginning with an empty line.
void PrintUsage();
// --help: the usage text, then the options it leaves out.
void PrintHelp();
