// A library that loads but has no wizard entry.
extern "C" __attribute__((visibility("default"))) int KrNotTheWizard() { return 0; }
