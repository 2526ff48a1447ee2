# The Windows back end: filled in by the win32 platform layer.
