# The speech engine and audio sinks: filled in by their owner.
