# Sources of the request machinery.
