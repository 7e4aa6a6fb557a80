/* A small client of the sound device: sets it up as the show does, writes a
   short marked stream (silence, then a square wave of MARK_FRAMES frames, one
   frame a write) and returns from main at once, so whatever is still buffered
   then can only reach the server through the play-out at exit.
     marked_stream_client [LEAD_FRAMES MARK_FRAMES [wait]]
   With "wait", it reads one byte from standard input between the set-up and
   the first write. */
#include <fcntl.h>
#include <linux/soundcard.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "marked_stream.h"

int main(int argc, char** argv) {
    const int lead_frames = argc > 2 ? atoi(argv[1]) : LEAD_FRAMES;
    const int mark_frames = argc > 2 ? atoi(argv[2]) : MARK_FRAMES;
    int fd = open("/dev/dsp", O_WRONLY);
    if (fd < 0) {
        perror("/dev/dsp");
        return 1;
    }
    int format = AFMT_S16_LE, rate = 44100, stereo = 1, fragments = (8 << 16) | 12;
    audio_buf_info space;
    if (ioctl(fd, SNDCTL_DSP_SETFMT, &format) == -1 || ioctl(fd, SNDCTL_DSP_SPEED, &rate) == -1 ||
        ioctl(fd, SNDCTL_DSP_STEREO, &stereo) == -1 || ioctl(fd, SNDCTL_DSP_GETOSPACE, &space) == -1 ||
        ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &fragments) == -1) {
        perror("/dev/dsp requests");
        return 1;
    }
    if (argc > 3 && strcmp(argv[3], "wait") == 0) {
        char byte;
        if (read(STDIN_FILENO, &byte, 1) != 1) return 1;
    }
    for (int i = -lead_frames; i < mark_frames; ++i) {
        const short sample = i < 0 ? 0 : (i / (MARK_PERIOD_FRAMES / 2)) % 2 ? -MARK_LEVEL : MARK_LEVEL;
        const unsigned char frame[4] = {(unsigned char)(sample & 0xFF), (unsigned char)((sample >> 8) & 0xFF),
                                        (unsigned char)(sample & 0xFF), (unsigned char)((sample >> 8) & 0xFF)};
        if (write(fd, frame, sizeof frame) != (ssize_t)sizeof frame) {
            perror("write");
            return 1;
        }
    }
    return 0;
}
