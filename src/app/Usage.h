#pragma once

// The two banner lines, printed first by every run.
void PrintBanner();
// --version: the line after the banner with the version of the program.
void PrintVersion();
// The usage text, beginning with an empty line.
void PrintUsage();
// --help: the usage text, then the options it leaves out.
void PrintHelp();
