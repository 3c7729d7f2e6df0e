/* A C99 program that uses the installed library through its header. */
#include <dictel/dictel.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char *spoken = nemo_tn_fst("I have 2 apples.", "en");
    char *written;
    /* Language codes are matched by case: "EN" must give NULL although "en" works. */
    int ok = spoken != NULL && strcmp(nemo_version(), "0.3.0") == 0 && nemo_tn_fst("x", "EN") == NULL;
    nemo_add_rule("Hello World", "Hello, world!");
    /* The rule must match in spite of the different case, and its replacement goes in exactly as
       given. */
    written = nemo_normalize_sentence("she said hello world");
    ok = ok && nemo_rule_count() == 1 && written != NULL && strcmp(written, "she said Hello, world!") == 0;
    printf("%s %s\n", nemo_version(), spoken ? spoken : "(null)");
    /* Strings from the library go back through its own function. */
    nemo_free_string(spoken);
    nemo_free_string(written);
    nemo_clear_rules();
    return ok ? 0 : 1;
}
