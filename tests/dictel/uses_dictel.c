/* A C99 program that uses the installed library through its header. */
#include <dictel/dictel.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char *spoken = nemo_tn_fst("I have 2 apples.", "en");
    int ok = spoken != NULL && strcmp(nemo_version(), "0.3.0") == 0 && nemo_tn_fst("x", "EN") == NULL;
    printf("%s %s\n", nemo_version(), spoken ? spoken : "(null)");
    nemo_free_string(spoken);
    return ok ? 0 : 1;
}
