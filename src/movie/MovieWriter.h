#pragma once

class Disk;

// Writes frames of audio_blocks audio and video_blocks video blocks (256 bytes each)
// onto consecutive sectors from the first sector of cylinder. A file name may be null;
// a stream is used when its name is given and its block count is not 0. The counts are
// signed so that negative values from the command line can be refused.
bool WriteMovie(Disk& disk, unsigned cylinder, const char* video_file, const char* audio_file,
                bool compactFlash, int audio_blocks, int video_blocks);
