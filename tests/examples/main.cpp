// The examples are linked, not run: they would need the real models.
int main() {
    return 0;
}
