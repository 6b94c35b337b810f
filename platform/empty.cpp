// Placeholder so a library without sources of its own still links.
