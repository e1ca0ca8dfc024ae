// A shared object registered as a class server that lacks DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int notAClassServer() { return 0; }
