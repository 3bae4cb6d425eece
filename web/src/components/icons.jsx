const LINE = {
  width: 18,
  height: 18,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 2,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
};

export function EyeIcon() {
  return (
    <svg {...LINE}>
      <path d="M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z" />
      <circle cx="12" cy="12" r="3" />
    </svg>
  );
}

export function EyeOffIcon() {
  return (
    <svg {...LINE}>
      <path d="M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z" />
      <circle cx="12" cy="12" r="3" />
      <line x1="1" y1="1" x2="23" y2="23" />
    </svg>
  );
}

// Drawn badge logos for providers whose picture is not shipped as a file.
export function BadgeLogo({ fill, text, size }) {
  return (
    <svg width="32" height="32" viewBox="0 0 48 48" aria-hidden="true">
      <rect width="48" height="48" rx="8" ry="8" fill={fill} />
      <text x="50%" y="58%" textAnchor="middle" dominantBaseline="middle" fill="#fff" fontFamily="Arial"
        fontWeight="bold" fontSize={size}>
        {text}
      </text>
    </svg>
  );
}
