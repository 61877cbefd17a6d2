"""The command-line tools: the only modules that parse options, print to the
console and end the process. scripts/X calls korv.cli.X.Main."""
