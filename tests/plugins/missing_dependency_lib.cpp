// The library that missing_dependency.cpp needs; it is built where the loader does not look.
int ombrel_test_missing_dependency() {
    return 42;
}
