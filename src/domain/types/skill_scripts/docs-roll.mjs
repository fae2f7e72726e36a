#!/usr/bin/env node
/** [LAYER: UI] */
