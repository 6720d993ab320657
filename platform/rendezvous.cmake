# The rendezvous with the resident driver: filled in by its owner.
