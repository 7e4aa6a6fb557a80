/* Preloaded into the recorder: the show's process ends with status 0 right
 * after it has closed its cast, both files written whole, before it can mark
 * the recording complete. Only the cast's partial file, closed through the C
 * library's fclose, is watched; everything else goes through untouched.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int is_partial_cast(FILE* stream) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    return strstr(target, "/.beertv.cast.partial-") != NULL;
}

int fclose(FILE* stream) {
    static int (*real_fclose)(FILE*);
    if (real_fclose == NULL) real_fclose = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
    const int cast = stream != NULL && is_partial_cast(stream);
    const int result = real_fclose(stream);
    if (cast && result == 0) _exit(0);
    return result;
}
