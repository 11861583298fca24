// The program that builds the tests' precompiled header; the test programs reuse it.
int main() {
    return 0;
}
