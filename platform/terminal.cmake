# The terminal host: filled in by its owner.
