// The program's procedures.
