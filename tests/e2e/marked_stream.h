/* The marked stream of marked_stream_client.c, shared with its test. */
#ifndef BEERTV_E2E_MARKED_STREAM_H
#define BEERTV_E2E_MARKED_STREAM_H

/* A quarter of a second of silence first, which lets the server's stream
   settle, then a quarter of a second of mark: more than the device holds
   (about 0.19 s), so at the end most of the mark is still buffered. */
#define LEAD_FRAMES 11025
#define MARK_FRAMES 11025
#define MARK_PERIOD_FRAMES 400 /* long, as a resampling server softens every edge */
#define MARK_LEVEL 8000

#endif
