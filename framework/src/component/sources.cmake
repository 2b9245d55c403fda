# Sources of this area.
