// The GUI kit on Qt 6.
