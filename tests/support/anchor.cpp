// Defines a single global integer, set to zero, and nothing else.
int lumo_test_support_anchor = 0;
