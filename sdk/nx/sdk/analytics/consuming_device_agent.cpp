// Placeholder; implemented with the SDK base classes.
