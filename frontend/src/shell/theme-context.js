import { createContext } from 'preact';
import { useContext } from 'preact/hooks';

// The current theme code and `setTheme`, for every screen.
export const ThemeContext = createContext(null);
export const useTheme = () => useContext(ThemeContext);
